-- The part of a JHCIS database that MERIDAN HEALTH LINK reads and writes: seven tables with the
-- columns the program uses, their keys as a JHCIS installation has them, and nothing else.
-- Loaded into an empty database by the tests' MariaDB server and by the demo.

SET NAMES utf8;

CREATE TABLE `user` (
  `username` varchar(20) NOT NULL,
  `fullname` varchar(100) DEFAULT NULL,
  `markdelete` char(1) DEFAULT NULL,
  `officertype` tinyint DEFAULT NULL,
  PRIMARY KEY (`username`),
  KEY `idx_user_officertype` (`officertype`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `person` (
  `pcucodeperson` char(5) NOT NULL,
  `pid` int NOT NULL,
  `idcard` char(13) DEFAULT NULL,
  `rightcode` varchar(3) DEFAULT NULL,
  `rightno` varchar(20) DEFAULT NULL,
  `hosmain` varchar(5) DEFAULT NULL,
  `hossub` varchar(5) DEFAULT NULL,
  PRIMARY KEY (`pcucodeperson`, `pid`),
  KEY `idx_person_idcard` (`idcard`),
  KEY `idx_person_pid` (`pid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `visit` (
  `pcucode` char(5) NOT NULL,
  `visitno` int NOT NULL,
  `visitdate` date NOT NULL,
  `pcucodeperson` char(5) DEFAULT NULL,
  `pid` int NOT NULL,
  `timeservice` char(1) DEFAULT NULL,
  `timestart` time DEFAULT NULL,
  `timeend` time DEFAULT NULL,
  `symptoms` varchar(255) DEFAULT NULL,
  `vitalcheck` char(1) DEFAULT NULL,
  `weight` decimal(5,1) DEFAULT NULL,
  `height` decimal(5,1) DEFAULT NULL,
  `waist` decimal(5,1) DEFAULT NULL,
  `pressure` varchar(7) DEFAULT NULL,
  `rightcode` varchar(3) DEFAULT NULL,
  `rightno` varchar(20) DEFAULT NULL,
  `hosmain` varchar(5) DEFAULT NULL,
  `hossub` varchar(5) DEFAULT NULL,
  `money1` decimal(11,2) DEFAULT NULL,
  `money2` decimal(11,2) DEFAULT NULL,
  `money3` decimal(11,2) DEFAULT NULL,
  `username` varchar(20) DEFAULT NULL,
  `flagservice` char(2) DEFAULT NULL,
  `servicetype` char(1) DEFAULT NULL,
  `dateupdate` datetime DEFAULT NULL,
  PRIMARY KEY (`pcucode`, `visitno`),
  KEY `idx_visit_visitno` (`visitno`),
  KEY `idx_visit_pid_date` (`pid`, `visitdate`),
  KEY `idx_visit_visitdate` (`visitdate`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `visitdiag` (
  `pcucode` char(5) NOT NULL,
  `visitno` int NOT NULL,
  `diagcode` varchar(6) NOT NULL,
  `conti` char(1) DEFAULT NULL,
  `dxtype` char(2) DEFAULT NULL,
  `doctordiag` varchar(20) DEFAULT NULL,
  `clinic` varchar(5) DEFAULT NULL,
  `dateupdate` datetime DEFAULT NULL,
  PRIMARY KEY (`pcucode`, `visitno`, `diagcode`),
  KEY `idx_visitdiag_visitno` (`visitno`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `visitepi` (
  `pcucodeperson` char(5) NOT NULL,
  `pid` int NOT NULL,
  `dateepi` date NOT NULL,
  `vaccinecode` varchar(6) NOT NULL,
  `pcucode` char(5) DEFAULT NULL,
  `visitno` int DEFAULT NULL,
  `lotno` varchar(20) DEFAULT NULL,
  `datevacineexpire` date DEFAULT NULL,
  `hosservice` char(5) DEFAULT NULL,
  `flag18fileexpo` char(1) DEFAULT NULL,
  `costprice` decimal(11,2) DEFAULT NULL,
  `realprice` decimal(11,2) DEFAULT NULL,
  `dateupdate` datetime DEFAULT NULL,
  PRIMARY KEY (`pcucodeperson`, `pid`, `dateepi`, `vaccinecode`),
  KEY `idx_visitepi_visitno` (`pcucode`, `visitno`),
  KEY `idx_visitepi_vno` (`visitno`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `visitdrug` (
  `pcucode` char(5) NOT NULL,
  `visitno` int NOT NULL,
  `drugcode` varchar(10) NOT NULL,
  `unit` decimal(7,2) DEFAULT NULL,
  `costprice` decimal(11,2) DEFAULT NULL,
  `realprice` decimal(11,2) DEFAULT NULL,
  `doctor1` varchar(20) DEFAULT NULL,
  `clinic` varchar(5) DEFAULT NULL,
  `dateupdate` datetime DEFAULT NULL,
  PRIMARY KEY (`pcucode`, `visitno`, `drugcode`),
  KEY `idx_visitdrug_visitno` (`visitno`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;

CREATE TABLE `f43specialpp` (
  `pcucode` char(5) NOT NULL,
  `visitno` int NOT NULL,
  `ppspecial` varchar(6) NOT NULL,
  `dateserv` date DEFAULT NULL,
  `servplace` char(1) DEFAULT NULL,
  `pcucodeperson` char(5) DEFAULT NULL,
  `pid` int DEFAULT NULL,
  `provider` varchar(20) DEFAULT NULL,
  `dateupdate` datetime DEFAULT NULL,
  PRIMARY KEY (`pcucode`, `visitno`, `ppspecial`),
  KEY `idx_f43specialpp_visitno` (`visitno`),
  KEY `idx_f43specialpp_pid_date` (`pid`, `dateserv`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
